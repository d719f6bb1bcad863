# Named binary resources in the framework's layout, made by its juceaide as juce_add_binary_data makes
# them, but encoded again only when an embedded file or the list of files changed. The framework's
# function rewrites its list of input files at every configure and depends on nothing else, so every
# configure re-encoded all resources and rebuilt everything linking them, while an edited file alone
# was missed.
include_guard(GLOBAL)

# quorin_add_binary_data(<target> HEADER_NAME <header> NAMESPACE <namespace> SOURCES <files>...)
function(quorin_add_binary_data target)
  cmake_parse_arguments(arg "" "HEADER_NAME;NAMESPACE" "SOURCES" ${ARGN})
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_${target}/JuceLibraryCode")

  set(inputs)
  set(input_list_text)
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source "${source}" ABSOLUTE)
    list(APPEND inputs "${source}")
    string(APPEND input_list_text "${source}\n")
  endforeach()
  # Rewritten only when its text changed, so that its time stays and the rule below stays satisfied.
  set(input_list "${folder}/input_file_list")
  set(written_text "")
  if(EXISTS "${input_list}")
    file(READ "${input_list}" written_text)
  endif()
  if(NOT written_text STREQUAL input_list_text)
    file(WRITE "${input_list}" "${input_list_text}")
  endif()

  set(outputs)
  list(LENGTH inputs count)
  foreach(index RANGE 1 ${count})
    list(APPEND outputs "${folder}/BinaryData${index}.cpp")
  endforeach()
  list(APPEND outputs "${folder}/${arg_HEADER_NAME}")

  add_custom_command(OUTPUT ${outputs}
    COMMAND juce::juceaide binarydata ${arg_NAMESPACE} ${arg_HEADER_NAME} ${folder} ${input_list}
    DEPENDS ${input_list} ${inputs}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    VERBATIM)
  add_library(${target} STATIC ${outputs})
  target_include_directories(${target} INTERFACE ${folder})
  target_compile_features(${target} PRIVATE cxx_std_17)
endfunction()
