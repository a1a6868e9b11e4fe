# Debian packages, cut from the install components: `cpack -G DEB` in a
# build directory. Seven packages for the build's architecture and one for all:
#   libradio-driver1, libspi-driver1, libookframe1  the run-time libraries
#   libradio-driver-dev, libspi-driver-dev, libookframe-dev
#                                           header, pkg-config file, CMake package
#   rfm69-ook-tools                         the simulated board, ook_send, ook_receive, spi_xfer
#   python3-rfm69-ook (all)                 the Python package rfm69_ook
# The library packages depend on the C library alone; every dependency is
# read from the built files at packaging time (cmake/package-depends.cmake).

# Debian's name for each target triplet; one line per architecture.
set(DEBIAN_ARCHITECTURES
    x86_64-linux-gnu=amd64
    arm-linux-gnueabihf=armhf
    aarch64-linux-gnu=arm64)

set(PACKAGE_MAINTAINER "rfm69-ook developers <rfm69-ook@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")

set(debian_architecture "")
foreach(entry ${DEBIAN_ARCHITECTURES})
  string(REPLACE "=" ";" pair ${entry})
  list(GET pair 0 triplet)
  if(triplet STREQUAL "${CMAKE_LIBRARY_ARCHITECTURE}")
    list(GET pair 1 debian_architecture)
  endif()
endforeach()
if(debian_architecture STREQUAL "")
  # Not a Debian target: the libraries still install; only cpack needs it.
  message(STATUS "No Debian architecture for '${CMAKE_LIBRARY_ARCHITECTURE}': no packages")
  return()
endif()

# Each package: name, section, synopsis, description.
set(radio_driver_runtime_package libradio-driver1 libs
    "RFM69 OOK transceiver driver for the Raspberry Pi"
    "radio_driver brings a HopeRF RFM69 up, loads an on-off-keying configuration
(433.92 MHz, 4.8 kbit/s) and sends a payload of 1 to 32 bytes up to 255 times
in one FIFO burst, over a bit-banged SPI bus on the Pi's GPIO pins, mapped
from user space. It needs nothing but the C library.")
set(radio_driver_development_package libradio-driver-dev libdevel
    "RFM69 OOK transceiver driver for the Raspberry Pi (development files)"
    "The public header radio_driver.h, the pkg-config file radio_driver.pc and the
CMake package radio_driver (imported target radio_driver::radio_driver).")
set(spi_driver_runtime_package libspi-driver1 libs
    "bit-banged SPI master and GPIO access for the Raspberry Pi"
    "spi_driver drives any SPI device on four GPIO lines of the Raspberry Pi,
clock phase 0 with either polarity and chip-select level, and sets, clears
and reads the pins, all from user space. It needs nothing but the C library.")
set(spi_driver_development_package libspi-driver-dev libdevel
    "bit-banged SPI master for the Raspberry Pi (development files)"
    "The public header spi_driver.h, the pkg-config file spi_driver.pc and the CMake
package spi_driver (imported target spi_driver::spi_driver).")
set(ookframe_runtime_package libookframe1 libs
    "OOK frames from the codes 433 MHz remote users have"
    "ookframe builds the bits an on-off-keying transmitter sends from rtl_433's
pulse files, bit codes and flex decoders, from the pulse-length protocols 1 to
12 (PT2262, EV1527 and their kin) and from lists of signed microseconds; it
chooses a bit rate that fits them. It needs nothing but the C library.")
set(ookframe_development_package libookframe-dev libdevel
    "OOK frames from the codes 433 MHz remote users have (development files)"
    "The public header ookframe.h, the pkg-config file ookframe.pc and the CMake
package ookframe (imported target ookframe::ookframe).")
set(tools_package rfm69-ook-tools electronics
    "simulated Raspberry Pi board and command-line hosts of the RFM69 drivers"
    "ook_send sends a hex payload as one OOK burst through radio_driver;
ook_receive reports the OOK frames the transceiver hears on its DIO2 wire;
spi_xfer makes one SPI transaction through spi_driver. On a Pi they drive the real
pins. The simulated board (a BCM283x GPIO block and an RFM69, preloaded into
any host program) runs them, or any other host, without a Pi, and reports
what went on air.")
set(python_package python3-rfm69-ook python
    "Python package for RFM69 OOK remote-control frames on the Raspberry Pi"
    "rfm69_ook sends payloads, pulse-length protocol codes and rtl_433 pulse files
through an RFM69 from Python, with the driver in a worker process so that a
chip failure is a Python exception, and offers the RFDevice interface of the
common Pi 433 MHz scripts as rfm69_ook.compat.")
set(package_components radio_driver_runtime radio_driver_development
    spi_driver_runtime spi_driver_development ookframe_runtime ookframe_development tools python)

# Every package carries its copyright file and changelog (compressed the
# same way on every build).
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog COMMAND_ERROR_IS_FATAL ANY)
foreach(component ${package_components})
  list(GET ${component}_package 0 package_name)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_name} COMPONENT ${component})
endforeach()

# The tools' manual pages, compressed like the changelog.
foreach(page ook_send.1 ook_receive.1 spi_xfer.1 simboard-run.1)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${page} ${CMAKE_BINARY_DIR}/packaging/man/${page} COPYONLY)
  execute_process(COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/packaging/man/${page} COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/man/${page}.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endforeach()

set(CPACK_PACKAGE_NAME rfm69-ook)
set(CPACK_PACKAGE_VENDOR "rfm69-ook")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL ${package_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian_architecture})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
# The run-time packages declare their library (shlibs) and let dpkg's
# ldconfig trigger run, instead of the maintainer scripts CPack would write.
foreach(library radio_driver spi_driver ookframe)
  string(TOUPPER ${library} upper)
  list(GET ${library}_runtime_package 0 runtime_name)
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/${library}/shlibs
       "lib${library} ${PROJECT_VERSION_MAJOR} ${runtime_name} (>= ${PROJECT_VERSION})\n")
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/${library}/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_${upper}_RUNTIME_PACKAGE_CONTROL_EXTRA
      ${CMAKE_BINARY_DIR}/packaging/${library}/shlibs ${CMAKE_BINARY_DIR}/packaging/${library}/triggers)
endforeach()
foreach(component ${package_components})
  string(TOUPPER ${component} upper)
  list(GET ${component}_package 0 CPACK_DEBIAN_${upper}_PACKAGE_NAME)
  list(GET ${component}_package 1 CPACK_DEBIAN_${upper}_PACKAGE_SECTION)
  list(GET ${component}_package 2 synopsis)
  list(GET ${component}_package 3 description)
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${synopsis}\n${description}")
endforeach()

foreach(library radio_driver spi_driver ookframe)
  string(TOUPPER ${library} upper)
  list(GET ${library}_runtime_package 0 runtime_name)
  set(CPACK_DEBIAN_${upper}_DEVELOPMENT_PACKAGE_DEPENDS
      "${runtime_name} (= ${PROJECT_VERSION}), libc6-dev | libc-dev")
endforeach()

# The Python package: the same files on every architecture.
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3, libradio-driver1 (>= ${PROJECT_VERSION}), libookframe1 (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "rfm69-ook-tools")

# Read at cpack time, when the files are built: each package's Depends.
set(PACKAGE_DEPENDS_READELF ${CMAKE_READELF})
set(PACKAGE_DEPENDS_FILES
    "radio_driver_runtime=$<TARGET_FILE:radio_driver>"
    "spi_driver_runtime=$<TARGET_FILE:spi_driver>"
    "ookframe_runtime=$<TARGET_FILE:ookframe>"
    "tools=$<TARGET_FILE:simboard-preload>"
    "tools=$<TARGET_FILE:ook_send>"
    "tools=$<TARGET_FILE:ook_receive>"
    "tools=$<TARGET_FILE:spi_xfer>"
    "tools=$<TARGET_FILE:${SIMBOARD_RUN_INSTALLED}>")
configure_file(${PROJECT_SOURCE_DIR}/cmake/package-depends.cmake.in
    ${CMAKE_BINARY_DIR}/packaging/package-depends.cmake.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/packaging/package-depends.cmake
     INPUT ${CMAKE_BINARY_DIR}/packaging/package-depends.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/package-depends.cmake)
include(CPack)
