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
