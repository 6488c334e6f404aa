# The resource collection: style sheet, generated pictures, translations.
set(QV_RES ${CMAKE_SOURCE_DIR}/resources)
set(QV_RES_OUT ${CMAKE_BINARY_DIR}/resources)
file(MAKE_DIRECTORY ${QV_RES_OUT}/images)

add_executable(imagegen ${QV_RES}/imagegen.cpp)
target_link_libraries(imagegen PRIVATE Qt6::Gui)

file(STRINGS ${QV_RES}/images.txt QV_IMAGE_LINES REGEX "^[^#].*\\|")
set(QV_IMAGE_FILES)
foreach(line ${QV_IMAGE_LINES})
    string(REPLACE "|" ";" fields "${line}")
    list(GET fields 0 image_name)
    list(APPEND QV_IMAGE_FILES "${QV_RES_OUT}/images/${image_name}")
endforeach()
add_custom_command(OUTPUT ${QV_IMAGE_FILES}
    COMMAND imagegen ${QV_RES}/images.txt ${QV_RES_OUT}/images
    DEPENDS imagegen ${QV_RES}/images.txt
    COMMENT "Drawing the pictures")

# zh.qm from zh.ts.
set_source_files_properties(${QV_RES}/zh.ts PROPERTIES OUTPUT_LOCATION ${QV_RES_OUT})
qt6_add_translation(QV_QM_FILES ${QV_RES}/zh.ts)

# Qt's own Chinese catalogues from Debian's qt6-translations-l10n; qt_zh_CN.qm only
# names the others, which are embedded beside it.
set(QV_QT_TRANSLATIONS /usr/share/qt6/translations)
set(QV_QT_QM)
foreach(qm qt_zh_CN.qm qtbase_zh_CN.qm qtmultimedia_zh_CN.qm)
    if(EXISTS ${QV_QT_TRANSLATIONS}/${qm})
        configure_file(${QV_QT_TRANSLATIONS}/${qm} ${QV_RES_OUT}/${qm} COPYONLY)
        list(APPEND QV_QT_QM ${QV_RES_OUT}/${qm})
    else()
        message(WARNING "${qm} not found: install qt6-translations-l10n")
    endif()
endforeach()
configure_file(${QV_RES}/style.qss ${QV_RES_OUT}/style.qss COPYONLY)

set_source_files_properties(${QV_IMAGE_FILES} ${QV_QM_FILES} PROPERTIES GENERATED TRUE)
qt_add_resources(quorvalent_core "Quorvalent"
    PREFIX "/"
    BASE ${QV_RES_OUT}
    FILES ${QV_RES_OUT}/style.qss ${QV_IMAGE_FILES} ${QV_QM_FILES} ${QV_QT_QM})
