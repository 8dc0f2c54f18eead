// The application's embedded configuration.
#pragma once
#include <span>

#include "shell/config.h"

namespace app {

// The page's files, generated at build time.
const shell::AssetTable& page_assets();

// The window's icon (icons/32x32.png), generated at build time.
std::span<const unsigned char> window_icon_png();

// Identity, window, security policy and updater settings: all but the commands and the
// capability that allows them, which the entry adds (main/commands.h).
shell::Config base_config(const shell::AssetTable* assets, std::span<const unsigned char> window_icon = {});

}  // namespace app
