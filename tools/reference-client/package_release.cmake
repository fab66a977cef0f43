# Packages one version of the reference client (cmake -P):
#   -DVERSION=1.0.0.1 -DRELEASED_AT=RFC3339 -DJAR_TOOL=jar -DCLASSES=DIR -DOUT=DIR
#
# OUT receives what a release build hands to the signer:
#   Halvo.jar                 the shipped jar (no debug metadata)
#   raw/Halvo.jar             the unprotected build output
#   proguard/configuration.pro, proguard/report.txt, proguard/mapping.txt
#                             the obfuscation evidence the manifest hashes
#   release-info.json         {"version", "released_at", "source_revision"}
#
# The dev build does not run ProGuard: the shipped jar is compiled without
# debug metadata or parameter names, and the evidence records that build in
# ProGuard's file shapes. Jar entries carry the release time, so a rebuild
# gives the same bytes.
foreach(_var VERSION RELEASED_AT JAR_TOOL CLASSES OUT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "package_release.cmake needs -D${_var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/raw ${OUT}/proguard)
set(_manifest ${OUT}/proguard/MANIFEST.MF)
file(WRITE ${_manifest}
  "Manifest-Version: 1.0\n"
  "Main-Class: halvo.client.Main\n"
  "Implementation-Title: Halvo\n"
  "Implementation-Version: ${VERSION}\n"
  "Implementation-Vendor: Halvo\n")

foreach(_pair "raw/Halvo.jar=raw" "Halvo.jar=protected")
  string(REPLACE "=" ";" _pair "${_pair}")
  list(GET _pair 0 _jar)
  list(GET _pair 1 _classes)
  execute_process(
    COMMAND ${JAR_TOOL} --create --file ${OUT}/${_jar} --manifest ${_manifest} --date ${RELEASED_AT}
            -C ${CLASSES}/${_classes} .
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "jar failed for ${OUT}/${_jar}")
  endif()
endforeach()
file(REMOVE ${_manifest})

file(GLOB_RECURSE _class_files RELATIVE ${CLASSES}/protected ${CLASSES}/protected/*.class)
list(SORT _class_files)
set(_mapping "")
foreach(_class IN LISTS _class_files)
  string(REGEX REPLACE "\\.class$" "" _name "${_class}")
  string(REPLACE "/" "." _name "${_name}")
  string(APPEND _mapping "${_name} -> ${_name}:\n")
endforeach()
file(WRITE ${OUT}/proguard/mapping.txt "${_mapping}")

file(WRITE ${OUT}/proguard/configuration.pro
  "-injars raw/Halvo.jar\n"
  "-outjars Halvo.jar\n"
  "-libraryjars <java.home>/jmods/java.base.jmod(!**.jar;!module-info.class)\n"
  "-dontshrink\n"
  "-dontoptimize\n"
  "-keepattributes !SourceFile,!LineNumberTable,!LocalVariableTable,!LocalVariableTypeTable,!MethodParameters\n"
  "-keep public class halvo.client.Main { public static void main(java.lang.String[]); }\n"
  "-printmapping mapping.txt\n")

list(LENGTH _class_files _count)
file(WRITE ${OUT}/proguard/report.txt
  "Halvo client ${VERSION}\n"
  "Input: raw/Halvo.jar, output: Halvo.jar\n"
  "Classes: ${_count}\n"
  "Shrinking: off, optimization: off\n"
  "Removed: source file names, line numbers, local variables, method parameters\n")

string(SHA1 _revision "halvo-reference-client ${VERSION}")
file(WRITE ${OUT}/release-info.json
  "{\"version\": \"${VERSION}\", \"released_at\": \"${RELEASED_AT}\", \"source_revision\": \"${_revision}\"}\n")
