#include "app/tools/tool.hpp"

namespace kestro {

// The tool phase pans whenever this tool is current (pan mode), so the
// tool itself handles nothing.
const ToolHandlers kPanTool{};

}  // namespace kestro
