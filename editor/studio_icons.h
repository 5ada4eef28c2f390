// The editor tool bar's images.
#pragma once

#include <QIcon>

namespace sondrel {

// Image `index` of the tool bar: 0 new, 1 open, 2 save, 3 insert, 4 remove,
// 5 move up, 6 move down, 7 options.
QIcon StudioIcon(int index);

}  // namespace sondrel
