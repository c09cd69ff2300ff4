#include "store/transfer/import_item.h"

namespace pelko::transfer {

json::Value import_item_to_value(const ImportItem& item) {
  json::Value v = json::Value::object();
  put_connection_keys(v, item, AbsentKeyPath::Null);
  v["note"] = item.note;
  v["skip"] = item.skip ? json::Value(*item.skip) : json::Value(nullptr);
  v["hasPassword"] = item.hasPassword;
  return v;
}

}  // namespace pelko::transfer
