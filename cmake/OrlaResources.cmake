# kolm_embed_resources, which embeds files into a program as resources that
# Orla_GLTexture's LoadBMPResource and LoadTGAResource (or OrlaPlatform::FindEmbeddedResource of
# <orla/Resources.h>) find by name. Included by Kolm's build and by the
# installed package (find_package(Orla)). Run as a script (cmake -P), this
# file writes one embedded resource.
if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: KOLM_EMBED_INPUT, KOLM_EMBED_OUTPUT, KOLM_EMBED_NAME, KOLM_EMBED_TYPE.
  file(SIZE "${KOLM_EMBED_INPUT}" size)
  set(offset 0)
  if(KOLM_EMBED_TYPE STREQUAL "BITMAP")
    # A bitmap resource is the BMP file without its 14-byte file header.
    file(READ "${KOLM_EMBED_INPUT}" magic LIMIT 2 HEX)
    if(size LESS 15 OR NOT magic STREQUAL "424d")
      message(FATAL_ERROR "${KOLM_EMBED_INPUT}: not a BMP file, cannot embed it as a bitmap")
    endif()
    set(offset 14)
  endif()
  math(EXPR length "${size} - ${offset}")
  if(length GREATER 0)
    file(READ "${KOLM_EMBED_INPUT}" hex OFFSET ${offset} HEX)
  else()
    set(hex "")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  file(WRITE "${KOLM_EMBED_OUTPUT}"
"// Made at build time from ${KOLM_EMBED_INPUT}: resource \"${KOLM_EMBED_NAME}\" of type ${KOLM_EMBED_TYPE}.
#include <orla/Resources.h>

namespace
{
// One byte more than the resource, so that an empty file still makes an array.
const unsigned char resourceBytes[] = {
    ${bytes}0x00};

const OrlaPlatform::EmbeddedResource resourceEntry = {\"${KOLM_EMBED_NAME}\", \"${KOLM_EMBED_TYPE}\", resourceBytes,
                                                      ${length}};

OrlaPlatform::EmbeddedResourceTable resourceTable = {&resourceEntry, 1, nullptr};

struct Registrar
{
    Registrar() { OrlaPlatform::RegisterEmbeddedResources(&resourceTable); }
} registrar;
} // namespace
")
  return()
endif()

# kolm_embed_resources(<program> <TYPE> <name> <file> [<TYPE> <name> <file> ...])
# embeds each file into the program as the resource <name> of type <TYPE>
# (BITMAP for a .bmp file, TGA, or a type of the program's own). Names may hold
# letters, digits, ".", "_" and "-". The program must be an executable: the
# resources register themselves when it starts.
function(kolm_embed_resources target)
  set(args ${ARGN})
  list(LENGTH args count)
  math(EXPR rest "${count} % 3")
  if(count EQUAL 0 OR NOT rest EQUAL 0)
    message(FATAL_ERROR "kolm_embed_resources(${target} ...): give triples of TYPE NAME FILE")
  endif()
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  while(args)
    list(POP_FRONT args type name file)
    string(TOUPPER "${type}" type)
    if(NOT type MATCHES "^[A-Z0-9_]+$")
      message(FATAL_ERROR "kolm_embed_resources: bad resource type '${type}'")
    endif()
    if(NOT name MATCHES "^[A-Za-z0-9_.-]+$")
      message(FATAL_ERROR "kolm_embed_resources: bad resource name '${name}'")
    endif()
    get_filename_component(file "${file}" ABSOLUTE)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "kolm_embed_resources: no file ${file}")
    endif()
    string(MAKE_C_IDENTIFIER "${target}_${type}_${name}" id)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/kolm_resources/${id}.cpp")
    add_custom_command(
      OUTPUT "${output}"
      COMMAND ${CMAKE_COMMAND}
        "-DKOLM_EMBED_INPUT=${file}" "-DKOLM_EMBED_OUTPUT=${output}"
        "-DKOLM_EMBED_NAME=${name}" "-DKOLM_EMBED_TYPE=${type}"
        -P "${script}"
      DEPENDS "${file}" "${script}"
      COMMENT "Embedding ${file} as ${type} resource ${name}"
      VERBATIM)
    target_sources(${target} PRIVATE "${output}")
  endwhile()
  # The resources register with the table inside Orla.
  target_link_libraries(${target} PRIVATE Orla::orla)
endfunction()
