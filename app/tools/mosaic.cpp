#include "app/tools/tool.hpp"

namespace kestro {

const ToolHandlers kMosaicTool{};

}  // namespace kestro
