# On-device decode through the model host against whisper.cpp called directly.
source "$(dirname "${BASH_SOURCE[0]}")/lib/omp_passive.sh" local_decode "$@"
