# orvanta_library_headers(<target> PUBLIC <header>...)
# What a library of src/ lets others see. The listed headers are the library's public face:
# only they stand on the include path of the targets that link it, as "<folder>/<header>".
# The library's own sources see every header of their folder, under the same names. So a
# library can include only the public headers of the libraries it links: a private header of
# another folder, or a header of a library above it, does not compile.
function(orvanta_library_headers target)
  cmake_parse_arguments(L "" "" "PUBLIC" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(public_root ${CMAKE_BINARY_DIR}/include/public/${folder})
  set(private_root ${CMAKE_BINARY_DIR}/include/private/${folder})
  file(REMOVE_RECURSE ${public_root} ${private_root})
  file(MAKE_DIRECTORY ${public_root}/${folder} ${private_root})
  foreach(header ${L_PUBLIC})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${target}: the public header ${header} does not exist")
    endif()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${public_root}/${folder}/${header} SYMBOLIC)
  endforeach()
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${private_root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${public_root} PRIVATE ${private_root})
endfunction()
