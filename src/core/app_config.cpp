/*
 * Assembles the fixed shell configuration the application starts from: the product identity and
 * version from the build settings, the main window's page and sizes, the content security policy,
 * and the update endpoint with its signing key. The caller supplies the embedded page assets and
 * icon bytes, and the config stores them as given.
 */
#include "core/app_config.h"

#include "build_config.h"

namespace app {

shell::Config base_config(const shell::AssetTable* assets, std::span<const unsigned char> window_icon) {
  shell::Config c;
  c.product_name = "Velmora";
  c.version = velmora::build::kVersion;
  c.identifier = velmora::build::kBundleIdentifier;
  c.description = "Velmora Desktop: chat with your videos";
  c.package_name = "velmora-desktop";
  c.window = {.label = "main",
              .page = "index.html",
              .title = "Velmora",
              .width = 1280,
              .height = 840,
              .min_width = 900,
              .min_height = 620};
  // Each entry maps a directive to its sources. Images and media may come from the asset and
  // custom media schemes, in both their scheme and localhost forms, while the page's own network
  // calls are limited to the ipc channel.
  c.csp = {
      {"default-src", "'self'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"font-src", "'self' data:"},
      {"img-src",
       "'self' data: blob: asset: http://asset.localhost velmora-media: http://velmora-media.localhost "
       "https://tile.openstreetmap.org"},
      {"worker-src", "'self' blob:"},
      {"media-src",
       "'self' blob: asset: http://asset.localhost velmora-media: http://velmora-media.localhost "
       "velmora-rtsp: http://velmora-rtsp.localhost"},
      {"connect-src", "ipc: http://ipc.localhost"},
      {"object-src", "'none'"},
      {"frame-src", "'none'"},
      {"base-uri", "'none'"},
      {"form-action", "'none'"},
  };
  // The braced placeholders are left in the string literally; nothing here fills them.
  c.updater.endpoints = {std::string("https://") + velmora::build::kUpdateHost +
                         "/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}"};
  c.updater.pubkey = velmora::build::kUpdatePubkey;
  c.assets = assets;
  c.window_icon = window_icon;
  return c;
}

}  // namespace app
