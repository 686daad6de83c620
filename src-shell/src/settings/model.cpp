#include "settings/model.hpp"

namespace velora::settings {

json::Json AppSettings::to_json() const {
  json::Json out = json::Json::object();
  out["exportDir"] = json::from_optional(export_dir);
  return out;
}

AppSettings AppSettings::from_json(const json::Json& value) {
  const json::Json& object = json::as_object(value, "struct AppSettings");
  AppSettings settings;
  if (const json::Json* dir = json::optional_field(object, "exportDir"))
    settings.export_dir = json::as_string(*dir);
  return settings;
}

}  // namespace velora::settings
