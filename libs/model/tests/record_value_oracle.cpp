// The reading of records from parsed values, compiled once for the tests.

#include "record_value_readers.h"
