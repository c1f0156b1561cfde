# Installs the build into a fresh prefix and checks that quorvel-check and
# its man pages, English and Chinese, are there. Usage: cmake -DBUILD=dir -DPREFIX=dir -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file bin/quorvel-check share/man/man1/quorvel-check.1 share/man/zh_CN/man1/quorvel-check.1)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/quorvel-check --version
                OUTPUT_VARIABLE version RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT version MATCHES "^quorvel-check [0-9]")
  message(FATAL_ERROR "the installed program does not run: ${result} ${version}")
endif()
# The example file the window names is worked out from where it lies, so it
# is the one installed under this prefix too.
if(EXISTS ${PREFIX}/bin/quorvel)
  execute_process(COMMAND ${PREFIX}/bin/quorvel --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  set(example ${PREFIX}/share/doc/quorvel/examples/interfaces.toml)
  string(FIND "${help}" "An example file is ${example}.\n" at)
  if(NOT result EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "quorvel --help does not name ${example}: ${help}")
  endif()
  foreach(file ${example} ${PREFIX}/share/man/man1/quorvel.1 ${PREFIX}/share/man/zh_CN/man1/quorvel.1)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE ${PREFIX})
