# The product this installer carries and how its maker is reached, defined here once. Code gets
# them from the generated ProductConstants.h (target qf_product), the plug-in build, scripts and
# end-to-end tests from these variables. The installer's own version is the project's VERSION,
# which code reads as ProjectInfo::versionString.
set(QF_PRODUCT_NAME    "CorvaneReverb3")
set(QF_PRODUCT_VERSION "3.2.1")
set(QF_MAKER_NAME      "Quillfen")
set(QF_MAKER_SITE      "https://quillfen.com")
set(QF_PRODUCT_PAGE    "${QF_MAKER_SITE}/collections/software/products/qf417-corvane-reverb")
set(QF_PLUGIN_PAGE     "${QF_MAKER_SITE}/plugins/corvane-reverb3")
set(QF_PLUGIN_MANUAL   "${QF_PLUGIN_PAGE}/manual")
set(QF_SUPPORT_PAGE    "${QF_MAKER_SITE}/support")
set(QF_SUPPORT_ADDRESS "support@quillfen.com")
set(QF_CHAT_INVITATION "https://discord.gg/quillfen-community")

# The plug-in's identities, which hosts store in every project that uses it: they must never
# change, even if the maker's name or addresses above do.
set(QF_PLUGIN_BUNDLE_ID "com.quillfen.corvanereverb3")   # JUCE's bundle identifier
set(QF_PLUGIN_CLAP_ID   "com.quillfen.corvane-reverb3")
set(QF_PLUGIN_LV2_URI   "https://quillfen.com/plugins/corvane-reverb3")

configure_file("${CMAKE_CURRENT_LIST_DIR}/ProductConstants.h.in"
               "${CMAKE_BINARY_DIR}/generated/ProductConstants.h" @ONLY)

add_library(qf_product INTERFACE)
target_include_directories(qf_product INTERFACE "${CMAKE_BINARY_DIR}/generated")
