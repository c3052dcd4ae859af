// The reading of records from parsed values, compiled once for the tests.

#include "records/record_value_readers.h"
