add_library(trelvik_warnings INTERFACE)
add_library(trelvik::warnings ALIAS trelvik_warnings)
if(MSVC)
  target_compile_options(trelvik_warnings INTERFACE /W4 $<$<BOOL:${TRELVIK_WARNINGS_AS_ERRORS}>:/WX>)
else()
  target_compile_options(trelvik_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
    -Wimplicit-fallthrough
    $<$<BOOL:${TRELVIK_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
