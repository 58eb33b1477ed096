# The product this installer carries and how its maker is reached, defined here once. Code gets
# them from the generated ProductConstants.h (target qf_product), the plug-in build, scripts and
# end-to-end tests from these variables. The installer's own version is the project's VERSION.
set(QF_PRODUCT_NAME    "CorvaneReverb3")
set(QF_PRODUCT_VERSION "3.2.1")
set(QF_PRODUCT_PAGE    "https://quillfen.com/collections/software/products/qf417-corvane-reverb")
set(QF_SUPPORT_ADDRESS "support@quillfen.com")
set(QF_CHAT_INVITATION "https://discord.gg/quillfen-community")
set(QF_INSTALLER_VERSION "${PROJECT_VERSION}")

configure_file("${CMAKE_CURRENT_LIST_DIR}/ProductConstants.h.in"
               "${CMAKE_BINARY_DIR}/generated/ProductConstants.h" @ONLY)

add_library(qf_product INTERFACE)
target_include_directories(qf_product INTERFACE "${CMAKE_BINARY_DIR}/generated")
