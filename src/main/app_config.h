// The application's embedded configuration.
#pragma once
#include "shell/config.h"

namespace velmora {

// The page's files, generated at build time.
const shell::AssetTable& page_assets();

// Identity, window, security policy, capability and updater settings.
shell::Config make_config(const shell::AssetTable* assets);

}  // namespace velmora
