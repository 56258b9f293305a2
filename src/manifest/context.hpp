// The application context: identity, security settings, plugin configuration,
// the embedded web client, the access-control data and the page scripts.
#pragma once

#include "platform/app/context.hpp"

namespace platform::assets {
struct AssetTable;
}

namespace kewo {

platform::Context build_app_context(const platform::assets::AssetTable* assets);

}  // namespace kewo
