# Run by CTest (cmake -P): every public header compiles on its own, without a
# warning, as C++11, C++14, C++17 and C++20, with the former names and
# without them (ORLA_NO_COMPAT_NAMES).
# -DCOMPILER=c++ -DINCLUDE=<include directories> -DINPUTS=<dir of one-line sources> -DHEADERS=a.h;b.h
set(failed "")
set(flags "")
foreach(dir ${INCLUDE})
  list(APPEND flags -I${dir})
endforeach()
foreach(std c++11 c++14 c++17 c++20)
  foreach(names -UORLA_NO_COMPAT_NAMES -DORLA_NO_COMPAT_NAMES)
    foreach(header ${HEADERS})
      execute_process(
        COMMAND ${COMPILER} -std=${std} ${names} -Wall -Wextra -pedantic -Werror -fsyntax-only
          -x c++ ${flags} -
        INPUT_FILE ${INPUTS}/${header}.cpp
        RESULT_VARIABLE result
        ERROR_VARIABLE errors)
      if(NOT result EQUAL 0)
        list(APPEND failed "${header} as ${std} ${names}:\n${errors}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failed)
  list(JOIN failed "\n" failed)
  message(FATAL_ERROR "${failed}")
endif()
