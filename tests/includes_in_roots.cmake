# The product's own includes name a header from an include root. A quoted
# include is looked for beside its source first, so "../screen/cp437.h"
# from serial/ would reach past the layers' staged roots and compile: no
# include may climb out of its folder ("..") or name an absolute path.
#   cmake -DROOT=<tree> -DDIRS=<dir;dir...> -P includes_in_roots.cmake
set(found 0)
foreach(dir ${DIRS})
  file(GLOB_RECURSE sources ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.cpp)
  foreach(f ${sources})
    file(STRINGS ${f} lines)
    set(n 0)
    foreach(line IN LISTS lines)
      math(EXPR n "${n} + 1")
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">]")
        set(header ${CMAKE_MATCH_1})
        if(header MATCHES "(^|/)\\.\\.(/|$)" OR header MATCHES "^/")
          file(RELATIVE_PATH shown ${ROOT} ${f})
          message("${shown}:${n}: #include \"${header}\" leaves its folder")
          math(EXPR found "${found} + 1")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "${found} include(s) out of their folders: name the header from its layer's root")
endif()
