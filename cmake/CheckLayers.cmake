# Checks that includes go downward only: app -> http -> net -> platform, and Qt only in app.
# Run as a test: cmake -DROOT=<folder holding the layers> -P CheckLayers.cmake
# Prints one line per include that goes up and fails when there is any.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "CheckLayers: ROOT is not set")
endif()

# Bottom to top: a layer may include itself and the layers before it.
set(LAYERS platform net http app)
list(LENGTH LAYERS count)
math(EXPR last "${count} - 1")

set(violations 0)
foreach(index RANGE ${last})
  list(GET LAYERS ${index} layer)
  math(EXPR above_start "${index} + 1")
  set(above "")
  if(above_start LESS count)
    list(SUBLIST LAYERS ${above_start} -1 above)
  endif()
  list(SUBLIST LAYERS 0 ${above_start} allowed)
  string(REPLACE ";" ", " allowed_text "${allowed}")

  file(GLOB files RELATIVE ${ROOT} ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp)
  list(SORT files)
  foreach(file ${files})
    file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(NOT line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
        continue()
      endif()
      set(target ${CMAKE_MATCH_1})
      # "../http/HttpProt.h" goes up as surely as "http/HttpProt.h".
      string(REGEX REPLACE "^(\\.\\.?/)+" "" path "${target}")
      string(REGEX MATCH "^[^/]+" first "${path}")
      set(reason "")
      if(path MATCHES "/" AND first IN_LIST above)
        set(reason "${layer} may include only ${allowed_text}")
      elseif(NOT layer STREQUAL "app" AND path MATCHES "^Q")
        set(reason "Qt belongs to app only")
      endif()
      if(reason)
        message("layering: ${file} includes ${target} (${reason})")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "layering: ${violations} include(s) go up")
endif()
