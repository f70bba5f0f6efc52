# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra)
if(PELLIX_WERROR)
  add_compile_options(-Werror)
endif()

if(PELLIX_SANITIZE)
  string(REPLACE ";" "," _pellix_sanitizers "${PELLIX_SANITIZE}")
  add_compile_options(-fsanitize=${_pellix_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_pellix_sanitizers})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang puts the sanitizer runtime into executables only, so a shared library linked with
    # --no-undefined misses it. Every binary then takes the runtime as a shared library, found
    # through the run path.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                    OUTPUT_VARIABLE _pellix_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_link_options(-shared-libsan -Wl,-rpath,${_pellix_runtime_dir})
  endif()
endif()

if(PELLIX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(MINGW)
  # The DLLs and executables must need nothing but Windows' own DLLs (and the broker DLLs).
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
