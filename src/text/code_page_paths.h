// The two ways the ICU code-page conversions can run: through ICU alone (the
// general path), or through the fast paths that skip ICU where the result is
// known to be ICU's own (tables built from ICU for GBK, a UTF-8 decoder for
// well-formed input, a per-unit check that nothing needs composing). Both give
// the same bytes; these switches let tests run one text through each.
#pragma once

namespace kelvora::text {

// Fast paths on (the default) or off, for the whole process.
void setCodePageFastPaths(bool on);
// Builds the GBK tables now instead of at the first large conversion.
void prepareGbkTables();

}  // namespace kelvora::text
