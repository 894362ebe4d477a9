# The panel's screens as Qt widgets: the permission guide, the join screen with its QR image,
# the admitted screen and the panel that chooses between them. Bound to the observable values
# of the permission state, the join model and the session controller.
quillon_library(quillon_app_ui
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/UiText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PanelWidgets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QrImage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JoinView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PermissionGuideView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AdmittedView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostPanel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostPanelController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostAppDelegate.cpp
  PUBLIC_LIBS
    quillon_host_controller
    quillon_host_login
    quillon_host_permissions
    quillon_runtime
    Qt6::Widgets
  PRIVATE_LIBS
    quillon_host_core
    PkgConfig::QRENCODE
  NO_PCH
)
target_compile_definitions(quillon_app_ui PUBLIC QT_NO_KEYWORDS)
