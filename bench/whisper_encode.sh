# One whisper encoder pass of a base-sized model.
source "$(dirname "${BASH_SOURCE[0]}")/lib/omp_passive.sh" whisper_encode "$@"
