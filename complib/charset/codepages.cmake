# Code-page tables: the cp_pack host tool packs the reviewed mapping lists
# of tools/codepages/maps into the stored table texts compiled into
# complib_charset. No Python at build time.
set(TAVORIN_CODEPAGE_MAPS ${PROJECT_SOURCE_DIR}/tools/codepages/maps)
set(TAVORIN_CODEPAGE_LIST
    37 437 500 708 720 737 775 850 852 855 857 858 860 861 862 863 864 865 866 869 870
    874 875 1026 1047 1140 1141 1142 1143 1144 1145 1146 1147 1148 1149 1250 1251 1252
    1253 1254 1255 1256 1257 1258 10000 10004 10005 10006 10007 10010 10017 10021 10029
    10079 10081 10082 20105 20106 20107 20108 20127 20261 20269 20273 20277 20278 20280
    20284 20285 20290 20297 20420 20423 20424 20838 20866 20871 20880 20905 20924 21025
    21866 28591 28592 28593 28594 28595 28596 28597 28598 28599 28600 28601 28603 28605
    38598 932 936 949 950 51932 51936 51949 1361 10001)

# The texts are compressed blocks written by the core's own bzip2 codec.
add_executable(cp_pack ${PROJECT_SOURCE_DIR}/tools/codepages/cp_pack.cpp)
target_link_libraries(cp_pack PRIVATE complib_core)
set(cp_map_files ${TAVORIN_CODEPAGE_MAPS}/iso2022jp-aux.map ${TAVORIN_CODEPAGE_MAPS}/10001-diff.map)
foreach(page ${TAVORIN_CODEPAGE_LIST})
  list(APPEND cp_map_files ${TAVORIN_CODEPAGE_MAPS}/${page}.map)
endforeach()
set(cp_texts ${CMAKE_CURRENT_BINARY_DIR}/code_page_texts.cpp)
add_custom_command(
  OUTPUT ${cp_texts}
  COMMAND cp_pack ${TAVORIN_CODEPAGE_MAPS} ${cp_texts} ${TAVORIN_CODEPAGE_LIST}
  DEPENDS cp_pack ${cp_map_files}
  COMMENT "Packing the code-page tables")
target_sources(complib_charset PRIVATE ${cp_texts})

# tavorin_plain_code_page_texts(<output .cpp> <namespace>): the same texts
# stored uncompressed ('x'), in a namespace of their own, for programs that
# compare the two forms. They include code_page_texts.h from
# complib/charset/src.
set_property(GLOBAL PROPERTY TAVORIN_CODEPAGE_MAPS ${TAVORIN_CODEPAGE_MAPS})
set_property(GLOBAL PROPERTY TAVORIN_CODEPAGE_LIST ${TAVORIN_CODEPAGE_LIST})
set_property(GLOBAL PROPERTY TAVORIN_CODEPAGE_MAP_FILES ${cp_map_files})
function(tavorin_plain_code_page_texts output ns)
  get_property(maps GLOBAL PROPERTY TAVORIN_CODEPAGE_MAPS)
  get_property(pages GLOBAL PROPERTY TAVORIN_CODEPAGE_LIST)
  get_property(files GLOBAL PROPERTY TAVORIN_CODEPAGE_MAP_FILES)
  add_custom_command(
    OUTPUT ${output}
    COMMAND cp_pack --plain --namespace ${ns} ${maps} ${output} ${pages}
    DEPENDS cp_pack ${files}
    COMMENT "Packing the code-page tables uncompressed")
endfunction()
