# Warnings of every target. They become errors only where the developers
# build: the developer presets set CMAKE_COMPILE_WARNING_AS_ERROR, so a user's
# or a packager's build never stops on a warning of a newer or older compiler.
add_compile_options(-Wall -Wextra -Wpedantic)

if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
