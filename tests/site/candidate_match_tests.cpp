#include <gtest/gtest.h>

#include <site/candidate_match.h>
