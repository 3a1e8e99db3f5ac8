#include "candidate_test_support.h"
