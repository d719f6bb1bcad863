# The framework, compiled once per build into the static library quorin_juce.
# JUCE's module targets are INTERFACE libraries that would compile the framework's sources into
# every target linking them; linking them privately into one static library keeps that to one copy,
# and quorin_juce_config carries the include path and every definition its users must share.
include_guard(GLOBAL)
find_package(JUCE 7.0.5 CONFIG REQUIRED)
# Built from a patched copy of the installed modules (see QuorinJucePatches.cmake).
include(QuorinJucePatches)
quorin_patch_juce()
# The resource generator runs in every folder that embeds files (resources/), not only here.
set_target_properties(juce::juceaide PROPERTIES IMPORTED_GLOBAL TRUE)
find_package(PkgConfig REQUIRED)

# Debian's JUCE ships no bundled codecs or image libraries: it includes the system headers and
# expects the program to link the system libraries.
pkg_check_modules(QUORIN_JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
                  flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib)

set(QUORIN_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_formats juce_audio_processors)
# The standalone program's window and audio device handling.
list(APPEND QUORIN_JUCE_MODULES juce_audio_devices juce_audio_utils)

add_library(quorin_juce_config INTERFACE)
target_include_directories(quorin_juce_config SYSTEM INTERFACE ${JUCE_MODULES_DIR})
target_compile_definitions(quorin_juce_config INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_WEB_BROWSER=0
    LINUX=1)
# The host-level tests and the processor benchmark load the built VST3 bundle through the
# framework's own VST3 hosting.
target_compile_definitions(quorin_juce_config INTERFACE JUCE_PLUGINHOST_VST3=1)
foreach(module IN LISTS QUORIN_JUCE_MODULES)
  target_compile_definitions(quorin_juce_config INTERFACE JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
target_compile_features(quorin_juce_config INTERFACE cxx_std_20)

add_library(quorin_juce STATIC)
foreach(module IN LISTS QUORIN_JUCE_MODULES)
  target_link_libraries(quorin_juce PRIVATE juce::${module})
endforeach()
target_link_libraries(quorin_juce PUBLIC quorin_juce_config PkgConfig::QUORIN_JUCE_SYSTEM_LIBS Threads::Threads
                                         ${CMAKE_DL_LIBS})
add_library(quorin::juce ALIAS quorin_juce)
# Debug information for the framework's huge translation units costs much of a sanitizer build's
# time; sanitizer reports still name the framework's functions through the symbol table.
target_compile_options(quorin_juce PRIVATE -g0)
