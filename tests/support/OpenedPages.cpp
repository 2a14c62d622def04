/*
 * Collects each URL passed to the open slot, in call order.
 */
#include "support/OpenedPages.h"

namespace tavlo::test {

void OpenedPages::open(const QUrl& url) { urls.append(url); }

}  // namespace tavlo::test
