# The on-device speech engines, unpacked into third_party/ by scripts/install-deps.d/engines.
# Defines ostrel::whisper (whisper.cpp over ggml) and ostrel::sherpa_onnx (sherpa-onnx C API over
# ONNX Runtime) as imported targets; configuring stops with a clear message when they are missing.
set(OSTREL_THIRD_PARTY "${CMAKE_CURRENT_SOURCE_DIR}/third_party" CACHE PATH "Unpacked registry binaries")

function(ostrel_require_engine_file path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "On-device engine file missing: ${path}\n"
                        "Run scripts/install-deps (it fetches the pinned engine packages into third_party/).")
  endif()
endfunction()

set(_whisper "${OSTREL_THIRD_PARTY}/whisper")
foreach(f include/whisper.h include/ggml.h include/ggml-backend.h lib/libwhisper.so lib/libggml.so lib/libggml-base.so)
  ostrel_require_engine_file("${_whisper}/${f}")
endforeach()
add_library(ostrel_whisper INTERFACE)
target_include_directories(ostrel_whisper SYSTEM INTERFACE "${_whisper}/include")
target_link_libraries(ostrel_whisper INTERFACE
  "${_whisper}/lib/libwhisper.so" "${_whisper}/lib/libggml.so" "${_whisper}/lib/libggml-base.so")
target_link_options(ostrel_whisper INTERFACE "LINKER:-rpath,${_whisper}/lib")
add_library(ostrel::whisper ALIAS ostrel_whisper)

# llama.cpp's libllama, built at install time over the same ggml (its headers sit beside ggml's).
# The engine names its threads' CPUs through ggml's CPU back end.
foreach(f include/llama.h include/gguf.h include/ggml-cpu.h lib/libllama.so lib/libggml-cpu.so)
  ostrel_require_engine_file("${_whisper}/${f}")
endforeach()
add_library(ostrel_llama INTERFACE)
target_link_libraries(ostrel_llama INTERFACE "${_whisper}/lib/libllama.so" "${_whisper}/lib/libggml-cpu.so" ostrel_whisper)
add_library(ostrel::llama ALIAS ostrel_llama)

# The tokenizer library: our own Rust crate over the `tokenizers` crate, built by cargo from the
# versions Cargo.lock pins. Its build folder lies inside this build folder unless another build
# folder's is named: the crate is the same whatever the C++ compiler and its flags, and cargo
# locks the folder while it builds.
find_program(OSTREL_CARGO cargo HINTS "$ENV{HOME}/.cargo/bin" REQUIRED)
set(OSTREL_CARGO_TARGET_DIR "${CMAKE_CURRENT_BINARY_DIR}/cargo" CACHE PATH
    "Folder cargo builds the tokenizer library in (build folders may share one)")
set(_tok_dir "${CMAKE_CURRENT_SOURCE_DIR}/native/tokenizer")
set(_tok_target_dir "${OSTREL_CARGO_TARGET_DIR}")
set(_tok_lib "${_tok_target_dir}/release/libostrel_tokenizer.a")
if(DEFINED ENV{OSTREL_JOBS})
  set(_tok_jobs -j $ENV{OSTREL_JOBS})
endif()
add_custom_command(
  OUTPUT "${_tok_lib}"
  COMMAND "${OSTREL_CARGO}" build --release --locked --quiet ${_tok_jobs}
          --manifest-path "${_tok_dir}/Cargo.toml" --target-dir "${_tok_target_dir}"
  DEPENDS "${_tok_dir}/Cargo.toml" "${_tok_dir}/Cargo.lock" "${_tok_dir}/src/lib.rs"
  USES_TERMINAL
  COMMENT "Building the tokenizer library (cargo)")
add_custom_target(ostrel_tokenizer_build DEPENDS "${_tok_lib}")
add_library(ostrel_tokenizer STATIC IMPORTED GLOBAL)
set_target_properties(ostrel_tokenizer PROPERTIES IMPORTED_LOCATION "${_tok_lib}"
                      INTERFACE_LINK_LIBRARIES "Threads::Threads;${CMAKE_DL_LIBS};m")
add_dependencies(ostrel_tokenizer ostrel_tokenizer_build)
add_library(ostrel::tokenizer ALIAS ostrel_tokenizer)

set(_sherpa "${OSTREL_THIRD_PARTY}/sherpa-onnx")
foreach(f include/sherpa-onnx/c-api/c-api.h lib/libsherpa-onnx-c-api.so lib/libonnxruntime.so)
  ostrel_require_engine_file("${_sherpa}/${f}")
endforeach()
add_library(ostrel_sherpa_onnx INTERFACE)
target_include_directories(ostrel_sherpa_onnx SYSTEM INTERFACE "${_sherpa}/include")
target_link_libraries(ostrel_sherpa_onnx INTERFACE "${_sherpa}/lib/libsherpa-onnx-c-api.so")
target_link_options(ostrel_sherpa_onnx INTERFACE "LINKER:-rpath,${_sherpa}/lib")
add_library(ostrel::sherpa_onnx ALIAS ostrel_sherpa_onnx)

# Test data: the small real speech model shipped by a registry package.
set(OSTREL_TEST_MODELS_DIR "${OSTREL_THIRD_PARTY}/models")
# The real Qwen3 tokenizer.json, for the formatter's tests.
set(OSTREL_TEST_TOKENIZER "${OSTREL_THIRD_PARTY}/tokenizer-test/tokenizer.json")
