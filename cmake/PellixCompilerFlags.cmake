# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra)
if(PELLIX_WERROR)
  add_compile_options(-Werror)
endif()

if(PELLIX_SANITIZE)
  string(REPLACE ";" "," _pellix_sanitizers "${PELLIX_SANITIZE}")
  add_compile_options(-fsanitize=${_pellix_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_pellix_sanitizers})
endif()

if(PELLIX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(MINGW)
  # The DLLs and executables must need nothing but Windows' own DLLs (and the broker DLLs).
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
