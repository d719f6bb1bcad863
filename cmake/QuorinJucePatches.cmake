# The framework as this build compiles it: a copy of the installed modules in the build folder with the
# project's patches (cmake/juce-patches/*.patch) applied, for faults of JUCE 7.0.5 that no layer of our
# own can reach (they sit inside the framework's plug-in wrappers). The installed modules stay untouched.
# Every JUCE target the framework's package defined is pointed at the copy, so that each configuration
# compiles exactly one version of each framework file.
#
# The copy is made afresh at configure time whenever the installed modules' folder or a patch changes.
# A patch that no longer applies exactly (no offset, no fuzz) stops the configure step with its
# output: a framework update must be looked at, not patched by guesswork.
include_guard(GLOBAL)

find_program(QUORIN_PATCH_PROGRAM patch REQUIRED)

function(_quorin_copy_patched_juce installed copy patches)
  # What the copy was made from: the framework's version and folder, each patch, and each installed
  # file a patch changes (a new package of the same version may change them).
  set(stamp_file "${copy}.stamp")
  set(stamp "${JUCE_VERSION} ${installed}")
  foreach(patch IN LISTS patches)
    file(SHA256 "${patch}" digest)
    string(APPEND stamp " ${digest}")
    file(STRINGS "${patch}" changed_files REGEX "^\\+\\+\\+ b/")
    foreach(changed IN LISTS changed_files)
      string(REGEX REPLACE "^\\+\\+\\+ b/([^\t]*).*$" "\\1" changed "${changed}")
      file(SHA256 "${installed}/${changed}" digest)
      string(APPEND stamp " ${changed} ${digest}")
    endforeach()
  endforeach()
  if(EXISTS "${stamp_file}")
    file(READ "${stamp_file}" previous)
    if(previous STREQUAL stamp AND IS_DIRECTORY "${copy}")
      return()
    endif()
  endif()

  file(REMOVE "${stamp_file}")
  file(REMOVE_RECURSE "${copy}")
  file(COPY "${installed}/" DESTINATION "${copy}")
  foreach(patch IN LISTS patches)
    execute_process(
      COMMAND "${QUORIN_PATCH_PROGRAM}" --batch --forward --fuzz=0 --no-backup-if-mismatch -p1
              -d "${copy}" -i "${patch}"
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0 OR output MATCHES "offset|fuzz")
      message(FATAL_ERROR "The framework patch ${patch} does not apply to ${installed} as it stands:\n${output}")
    endif()
  endforeach()
  file(WRITE "${stamp_file}" "${stamp}")
endfunction()

# Points every target of the framework's package (defined in this directory by find_package) from the
# installed modules to the copy, and JUCE_MODULES_DIR with them.
function(_quorin_use_patched_juce installed copy)
  get_directory_property(targets BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    if(NOT target MATCHES "^juce_")
      continue()
    endif()
    foreach(property INTERFACE_SOURCES INTERFACE_INCLUDE_DIRECTORIES INTERFACE_JUCE_MODULE_PATH
                     INTERFACE_JUCE_MODULE_SOURCES INTERFACE_JUCE_MODULE_HEADERS)
      get_target_property(value ${target} ${property})
      if(value)
        string(REPLACE "${installed}" "${copy}" value "${value}")
        set_target_properties(${target} PROPERTIES ${property} "${value}")
      endif()
    endforeach()
  endforeach()
  set(JUCE_MODULES_DIR "${copy}" CACHE INTERNAL "The path to JUCE modules, patched for this build")
endfunction()

# After find_package(JUCE): makes the patched copy and builds everything from it.
macro(quorin_patch_juce)
  file(GLOB _quorin_juce_patches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/juce-patches/*.patch")
  list(SORT _quorin_juce_patches)
  set(_quorin_juce_installed "${JUCE_MODULES_DIR}")
  set(_quorin_juce_copy "${CMAKE_BINARY_DIR}/juce-modules")
  _quorin_copy_patched_juce("${_quorin_juce_installed}" "${_quorin_juce_copy}" "${_quorin_juce_patches}")
  _quorin_use_patched_juce("${_quorin_juce_installed}" "${_quorin_juce_copy}")
endmacro()
