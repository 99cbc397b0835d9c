# The standard and Qt headers nearly every source includes, compiled once per
# build and reused by every C++ target: most of a source's compile time is
# spent reading them. A build through ccache goes without (ccache caches no
# compile that uses a precompiled header, and a warm cache is faster still).
# VIREON_PRECOMPILED_HEADERS=OFF turns it off.
set(vireon_pch_default ON)
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(vireon_pch_default OFF)
endif()
option(VIREON_PRECOMPILED_HEADERS "Compile the common headers once and reuse them in every target" ${vireon_pch_default})

# Every C++ target below DIR that compiles sources.
function(vireon_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    vireon_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether TARGET links Qt, directly or through the libraries it links.
function(vireon_sees_qt target property out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(libs ${target} ${property})
  foreach(lib ${libs})
    if(lib MATCHES "^Qt6::")
      set(${out} TRUE PARENT_SCOPE)
      return()
    elseif(TARGET ${lib} AND NOT lib MATCHES "::")
      vireon_sees_qt(${lib} INTERFACE_LINK_LIBRARIES qt)
      if(qt)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

if(VIREON_PRECOMPILED_HEADERS)
  add_library(vireon_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(vireon_pch PRIVATE Qt6::Widgets)
  set_target_properties(vireon_pch PROPERTIES AUTOMOC OFF)
  target_precompile_headers(vireon_pch PRIVATE
    <algorithm> <chrono> <cstdint> <cstdlib> <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex>
    <optional> <sstream> <string> <thread> <vector>
    <QApplication> <QCheckBox> <QComboBox> <QDialog> <QGroupBox> <QLabel> <QPushButton> <QTimer> <QWidget>)
  # GCC 12 warns falsely about std::string copies here when the headers come
  # precompiled (-Warray-bounds at -O2).
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/serial/SerialPort.cpp DIRECTORY ${PROJECT_SOURCE_DIR}/src/serial
                              PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  vireon_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR target STREQUAL vireon_pch)
      continue()
    endif()
    # Only targets that see the Qt headers can take them precompiled.
    vireon_sees_qt(${target} LINK_LIBRARIES qt)
    if(qt)
      target_precompile_headers(${target} REUSE_FROM vireon_pch)
    endif()
  endforeach()
endif()
