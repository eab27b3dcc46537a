#pragma once
// What the dictation pipeline asks of the auto formatter's model holder: one
// rewrite of a transcript in a register. The holder loads the model on first
// use and runs the work on the blocking pool.

#include <string>

#include "formatter/style.h"
#include "result.h"
#include "runtime/runtime.h"

namespace models {
struct CatalogEntry;
}

namespace formatter {

class FormatterHost {
 public:
  FormatterHost() = default;
  FormatterHost(const FormatterHost&) = delete;
  FormatterHost& operator=(const FormatterHost&) = delete;
  virtual ~FormatterHost() = default;

  // The rewritten text, or an error text. An abandoned await leaves the job
  // running on the blocking pool to its end, holding the host's lock.
  virtual runtime::Task<Result<std::string>> format(std::string text, Style style,
                                                    const models::CatalogEntry& entry) = 0;

  // Drops the loaded model, if any; waits for a running job. Blocking.
  virtual void unload() = 0;
};

}  // namespace formatter
