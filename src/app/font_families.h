// The font families installed on this machine, as the page learns them at its start: the
// page leaves the families it names but the machine lacks out of its font stacks, so its
// first layout does not ask the web engine for each of them (every such miss is a font
// look-up of its own, for every size and weight the screen uses). Called by the app once,
// on the main thread, before the page's first file is served.
#pragma once

#include <string>
#include <vector>

namespace pelko::app {

// Every family name fontconfig lists (a font may carry several), sorted, without repeats;
// empty when fontconfig lists nothing.
std::vector<std::string> installed_font_families();

// The start script that hands the list to the page as `window.__pelkoFontFamilies`; empty
// for an empty list, so the page then keeps its stacks as they are.
std::string font_families_script(const std::vector<std::string>& families);

}  // namespace pelko::app
