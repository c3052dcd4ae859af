#pragma once

#include <velmora/model/text.h>
