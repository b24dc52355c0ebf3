# Packs the agent into the archive the start-up conversation installs from,
# with its checksum beside it. Run by the build (cmake -P) with:
#   AGENT     the built TamoTool
#   STRIP     the strip program (optional)
#   TAR       the tar program
#   STAGING   a scratch folder
#   ARCHIVE   the .tbz2 to write
#   CHECKSUM  the .md5 to write
#   TEMPLATE  the partial-package template folder (optional)
#   STUB      the partial-package program for the agent's machine, in place
#             of the template's own (optional)
# The archive holds the two files and the template's files, under the
# install path relative to a home folder; no folder entries, so unpacking it
# never changes the modes or dates of folders the user already has
# (~/Library among them). The template's empty ContainedPackage folder is
# made when a package arrives.
set(install_dir "Library/Application Support/Tamo/2.7")
file(REMOVE_RECURSE "${STAGING}")
file(MAKE_DIRECTORY "${STAGING}/${install_dir}")
file(COPY_FILE "${AGENT}" "${STAGING}/${install_dir}/TamoTool")
file(CHMOD "${STAGING}/${install_dir}/TamoTool"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Remote machines run the agent, nobody debugs it there: its debug
# information would only make the upload many times longer.
if(STRIP)
  execute_process(COMMAND "${STRIP}" --strip-debug "${STAGING}/${install_dir}/TamoTool" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip failed on the agent (${status})")
  endif()
endif()
set(template_files)
if(TEMPLATE)
  # Packages the agent receives are built in a copy of the template, so it
  # goes where the agent looks for it, beside the agent.
  get_filename_component(template_name "${TEMPLATE}" NAME)
  foreach(relative Contents/Info.plist.template Contents/Resources/TamoPartialFile.icns
                   Contents/MacOS/TamoPartialPackage)
    get_filename_component(folder "${STAGING}/${install_dir}/${template_name}/${relative}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    set(source "${TEMPLATE}/${relative}")
    if(STUB AND relative STREQUAL "Contents/MacOS/TamoPartialPackage")
      set(source "${STUB}")
    endif()
    file(COPY_FILE "${source}" "${STAGING}/${install_dir}/${template_name}/${relative}")
    list(APPEND template_files "${install_dir}/${template_name}/${relative}")
  endforeach()
  set(stub "${STAGING}/${install_dir}/${template_name}/Contents/MacOS/TamoPartialPackage")
  file(CHMOD "${stub}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  if(STRIP)
    execute_process(COMMAND "${STRIP}" --strip-debug "${stub}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip failed on the partial-package program (${status})")
    endif()
  endif()
endif()
file(MD5 "${STAGING}/${install_dir}/TamoTool" digest)
file(WRITE "${STAGING}/${install_dir}/TamoTool.md5" "${digest}\n")
file(CHMOD "${STAGING}/${install_dir}/TamoTool.md5" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(
  COMMAND "${TAR}" --create --bzip2 --file "${ARCHIVE}.part" --directory "${STAGING}"
          --no-recursion --owner=0 --group=0 --numeric-owner
          "${install_dir}/TamoTool" "${install_dir}/TamoTool.md5" ${template_files}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tar could not pack the agent (${status})")
endif()
file(RENAME "${ARCHIVE}.part" "${ARCHIVE}")
file(WRITE "${CHECKSUM}" "${digest}\n")
