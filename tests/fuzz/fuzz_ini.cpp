// The INI reader on arbitrary text, read and written back.
#include <cstdint>
#include <string_view>

#include "common/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zentavo::IniFile ini("/nonexistent/fuzz.ini");
  ini.SetText(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& section : ini.ReadSections())
    for (const auto& [key, value] : ini.SectionValues(section)) (void)ini.ReadInteger(section, key, 0);
  (void)ini.Text();
  return 0;
}
