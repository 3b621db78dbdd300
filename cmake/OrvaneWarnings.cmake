# Warnings are errors in every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Werror)

if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
