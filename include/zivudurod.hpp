// The modern C++17 API of zivudurod, in namespace zivudurod::. The fixed
// classes of zivudurod.h stay as they are beside it.
#ifndef ZIVUDUROD_HPP
#define ZIVUDUROD_HPP

#include "zivudurod/config.h"
#include "zivudurod/damage.hpp"
#include "zivudurod/error.hpp"
#include "zivudurod/frame_table.hpp"
#include "zivudurod/image.hpp"
#include "zivudurod/measure.hpp"
#include "zivudurod/parallel.hpp"
#include "zivudurod/recording.hpp"
#include "zivudurod/render.hpp"

#endif
