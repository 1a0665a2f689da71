# Compiles the dialogs, the icon, the version block and the manifest into a Windows executable.
set(_trelvik_res_dir ${CMAKE_CURRENT_LIST_DIR})

function(trelvik_add_windows_resources target)
  set(rc ${_trelvik_res_dir}/trelvik.rc)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY COMPILE_DEFINITIONS
    TRELVIK_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    TRELVIK_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    TRELVIK_VERSION_PATCH=${PROJECT_VERSION_PATCH}
    TRELVIK_VERSION_TWEAK=${PROJECT_VERSION_TWEAK})
  set_property(SOURCE ${rc} APPEND PROPERTY INCLUDE_DIRECTORIES
    ${_trelvik_res_dir} ${_trelvik_res_dir}/../icons ${_trelvik_res_dir}/../..)
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS
    ${_trelvik_res_dir}/trelvik.manifest ${_trelvik_res_dir}/resource.h
    ${_trelvik_res_dir}/../icons/trelvik.ico ${_trelvik_res_dir}/../../app/main_dialog_template.h)
endfunction()
