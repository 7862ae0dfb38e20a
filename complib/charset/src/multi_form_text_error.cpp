/*
 * Adds the last error's text through the editable UTF-8 form.
 */
#include "complib/core/multi_form_text.h"

namespace complib {

void MultiFormText::appendLastErrorText() {
  editUtf8().appendLastErrorText();
}

}  // namespace complib
