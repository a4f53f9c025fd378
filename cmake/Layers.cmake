# Every layer is one folder and one library. Sources are globbed so that a new
# file needs no edit of a shared CMake file.
#
# A layer sees only the folders named in SEES (itself and the layers below
# it): its include directory is a folder of links to just those, so that an
# include of a higher layer's header fails to build instead of waiting for a
# review to notice.
function(ruz_layer_view name)
  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(dir ${ARGN})
    # A sub-layer (ecu/model) is linked alone, below a folder of its own.
    get_filename_component(parent ${view}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${dir} ${view}/${dir} SYMBOLIC)
  endforeach()
  set(RUZ_LAYER_VIEW ${view} PARENT_SCOPE)
endfunction()

# dirs: the layer's folder and its subject folders, each globbed for sources.
function(ruz_library name dirs)
  cmake_parse_arguments(ARG "QT" "" "DEPS;SEES" ${ARGN})
  ruz_layer_view(${name} ${ARG_SEES})
  set(srcs "")
  foreach(dir ${dirs})
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND srcs ${dir_srcs})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${RUZ_LAYER_VIEW})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(ARG_QT)
      set_target_properties(${name} PROPERTIES AUTOMOC ON)
      target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${RUZ_LAYER_VIEW})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
