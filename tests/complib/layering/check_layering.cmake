# Run by the complib_layering test: cmake -DMODULES=a,b,... -DLINKS_<m>=...
# -DSOURCE_DIR=<complib folder> -P check_layering.cmake
# MODULES lists the modules bottom up; LINKS_<m> is everything complib_<m>
# links, directly or through other targets.

cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" modules "${MODULES}")
set(failures 0)
set(above "${modules}")
foreach(m ${modules})
  list(REMOVE_AT above 0)  # the modules above m
  set(before ${failures})
  string(REPLACE "," ";" links "${LINKS_${m}}")
  foreach(h ${above})
    if("complib_${h}" IN_LIST links)
      message(SEND_ERROR "complib_${m} links complib_${h}, a module above it")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()

  file(GLOB_RECURSE files "${SOURCE_DIR}/${m}/*.h" "${SOURCE_DIR}/${m}/*.cpp"
       "${SOURCE_DIR}/${m}/*.inc")
  foreach(f ${files})
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      foreach(h ${above})
        if(line MATCHES "[\"<]complib/${h}/")
          file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
          message(SEND_ERROR "${rel} reaches a module above ${m}: ${line}")
          math(EXPR failures "${failures} + 1")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(failures EQUAL before)
    message(STATUS "complib_${m}: links and includes nothing above it (links: ${links})")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layering faults")
endif()
