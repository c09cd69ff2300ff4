/*
 * Lists the installed font families through fontconfig and wraps that list in a start script for
 * the page. Each fontconfig object is held by a unique_ptr with its own deleter, so every early
 * return frees what was already made.
 */
#include "app/font_families.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <set>

#include "util/json.h"

namespace pelko::app {

namespace {
struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetFree {
  void operator()(FcObjectSet* o) const { FcObjectSetDestroy(o); }
};
struct FontSetFree {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
}  // namespace

std::vector<std::string> installed_font_families() {
  // An empty pattern matches every font, and the object set limits each listed font to its family
  // values.
  std::unique_ptr<FcPattern, PatternFree> any(FcPatternCreate());
  std::unique_ptr<FcObjectSet, ObjectSetFree> family(FcObjectSetBuild(FC_FAMILY, nullptr));
  if (!any || !family) return {};
  std::unique_ptr<FcFontSet, FontSetFree> fonts(FcFontList(nullptr, any.get(), family.get()));
  if (!fonts) return {};
  std::set<std::string> names;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* name = nullptr;
    // Reads family values at index 0, 1, 2 and so on until fontconfig stops matching; the std::set
    // drops repeats and keeps the names sorted.
    for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n) {
      names.insert(reinterpret_cast<const char*>(name));
    }
  }
  return {names.begin(), names.end()};
}

std::string font_families_script(const std::vector<std::string>& families) {
  if (families.empty()) return {};
  // Without a writable flag, defineProperty makes the property read-only, and the array it holds
  // is frozen.
  return "Object.defineProperty(window, '__pelkoFontFamilies', {value: Object.freeze(" +
         json::dump_compact(json::Value(families)) + ")});";
}

}  // namespace pelko::app
