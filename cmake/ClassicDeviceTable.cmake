# Turns the classic build's device table file (KZDRV_DEVICE_TABLE) into the
# source of classic::DeviceConfigurationArray. Called from classic/.
set(KZDRV_USB_VENDOR_ID "0x1234" CACHE STRING "USB vendor id of the classic reference table's row")
set(KZDRV_USB_PRODUCT_ID "0x00B1" CACHE STRING "USB product id of the classic reference table's row")
set(KZDRV_DEVICE_TABLE "${CMAKE_SOURCE_DIR}/config/devices/classic-reference.table"
    CACHE FILEPATH "Device configuration table of the classic driver build")

function(kzdrv_generate_device_table table out)
  if(NOT EXISTS "${table}")
    message(FATAL_ERROR "classic device table ${table} not found")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${table}")
  file(STRINGS "${table}" _lines)
  set(_includes "")
  set(_rows "")
  set(_n 0)
  foreach(_line IN LISTS _lines)
    string(STRIP "${_line}" _line)
    if(_line STREQUAL "" OR _line MATCHES "^#")
      continue()
    endif()
    string(CONFIGURE "${_line}" _line)
    string(REGEX REPLACE "[ \t]+" ";" _f "${_line}")
    list(LENGTH _f _len)
    list(GET _f 0 _kind)
    list(GET _f 1 _class)
    if(NOT _class MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "classic device table: bad model class '${_class}'")
    endif()
    string(TOLOWER "${_kind}" _kind)
    set(_serial "")
    if(_kind STREQUAL "usb")
      if(_len LESS 4 OR _len GREATER 5)
        message(FATAL_ERROR "classic device table: '${_line}' needs a vendor and a product id")
      endif()
      list(GET _f 2 _vid)
      list(GET _f 3 _pid)
      if(_len EQUAL 5)
        list(GET _f 4 _serial)
      endif()
      set(_row "CDeviceDescription(KIND_USB, \"${_class}\", &${_class}::Create, ${_vid}, ${_pid})")
    elseif(_kind STREQUAL "dualusb")
      if(_len LESS 6 OR _len GREATER 7)
        message(FATAL_ERROR "classic device table: '${_line}' needs four ids")
      endif()
      list(SUBLIST _f 2 4 _ids)
      list(JOIN _ids ", " _ids)
      if(_len EQUAL 7)
        list(GET _f 6 _serial)
      endif()
      set(_row "CDeviceDescription(KIND_DUALUSB, \"${_class}\", &${_class}::Create, ${_ids})")
    elseif(_kind MATCHES "^(scsi|firewire|tcpip|virtual)$")
      if(_len LESS 4 OR _len GREATER 5)
        message(FATAL_ERROR "classic device table: '${_line}' needs a vendor and a product text")
      endif()
      list(GET _f 2 _vt)
      list(GET _f 3 _pt)
      if(_len EQUAL 5)
        list(GET _f 4 _serial)
      endif()
      string(TOUPPER "${_kind}" _k)
      set(_row "CDeviceDescription(KIND_${_k}, \"${_class}\", &${_class}::Create, \"${_vt}\", \"${_pt}\")")
    else()
      message(FATAL_ERROR "classic device table: unknown kind '${_kind}' in '${_line}'")
    endif()
    string(APPEND _rows "    Row(${_row}, \"${_serial}\"),\n")
    string(APPEND _includes "#include \"${_class}.h\"\n")
    math(EXPR _n "${_n} + 1")
  endforeach()
  file(CONFIGURE OUTPUT "${out}" CONTENT
"// Generated from @table@ by the build; do not edit.
#include \"CDeviceDescription.h\"
@_includes@
namespace classic {

namespace {
CDeviceDescription Row(CDeviceDescription row, const char *serialFilter) {
  row.SetSerialFilter(serialFilter);
  return row;
}
}  // namespace

CDeviceDescription DeviceConfigurationArray[] = {
@_rows@    CDeviceDescription(),
};
const unsigned DeviceConfigurationRows = @_n@;

}  // namespace classic
" @ONLY)
endfunction()
