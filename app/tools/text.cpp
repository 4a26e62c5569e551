#include "app/tools/tool.hpp"

namespace kestro {

const ToolHandlers kTextTool{};

}  // namespace kestro
