# The services' packages, included by packaging.cmake: the MQTT bridge
# (rfm69-ook-mqtt) where ook_mqtt is built, and the radio service
# (rfm69-ook-radiod) where ook_radiod is. Each unit goes to systemd's
# folder, the bridge's settings to /etc as a conffile; each service's user
# and the gpio group are made by sysusers.d, the GPIO devices given to the
# group by the bridge's udev rules.
set(systemd_unit_dir lib/systemd/system)
set(sysusers_dir lib/sysusers.d)
set(udev_rules_dir lib/udev/rules.d)

if("radiod" IN_LIST package_components)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/ook_radiod.service
      DESTINATION ${systemd_unit_dir} COMPONENT radiod)
  list(GET radiod_package 0 radiod_package_name)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/radiod/sysusers.conf
      DESTINATION ${sysusers_dir} RENAME ${radiod_package_name}.conf COMPONENT radiod)
  set(CPACK_DEBIAN_RADIOD_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/radiod/postinst)
  set(CPACK_DEBIAN_RADIOD_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  list(APPEND PACKAGE_EXTRA_DEPENDS "radiod=systemd | systemd-standalone-sysusers | systemd-sysusers")
  # The bridge talks to the radio through the service: it needs it running.
  set(BRIDGE_UNIT_AFTER " ook_radiod.service")
  set(BRIDGE_UNIT_REQUIRES "Requires=ook_radiod.service\n")
  list(APPEND PACKAGE_EXTRA_DEPENDS "mqtt=${radiod_package_name} (= ${PROJECT_VERSION})")
else()
  set(BRIDGE_UNIT_AFTER "")
  set(BRIDGE_UNIT_REQUIRES "")
endif()

if("mqtt" IN_LIST package_components)
  list(GET mqtt_package 0 mqtt_package_name)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/ook_mqtt.service.in
      ${CMAKE_BINARY_DIR}/packaging/systemd/ook_mqtt.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/systemd/ook_mqtt.service
      DESTINATION ${systemd_unit_dir} COMPONENT mqtt)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/ook_mqtt.conf DESTINATION /etc/rfm69-ook COMPONENT mqtt)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/mqtt/sysusers.conf
      DESTINATION ${sysusers_dir} RENAME ${mqtt_package_name}.conf COMPONENT mqtt)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/mqtt/gpio.rules
      DESTINATION ${udev_rules_dir} RENAME 60-${mqtt_package_name}-gpio.rules COMPONENT mqtt)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/ook_mqtt/README.md
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${mqtt_package_name} COMPONENT mqtt)
  set(CPACK_DEBIAN_MQTT_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/packaging/mqtt/conffiles ${PROJECT_SOURCE_DIR}/packaging/mqtt/postinst)
  set(CPACK_DEBIAN_MQTT_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  list(GET tools_package 0 tools_package_name)
  list(APPEND PACKAGE_EXTRA_DEPENDS "mqtt=${tools_package_name} (= ${PROJECT_VERSION})"
      "mqtt=systemd | systemd-standalone-sysusers | systemd-sysusers")
endif()
