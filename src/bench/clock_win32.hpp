/*
 * Times a stretch of code with the performance counter and reduces repeated figures to one median.
 */
#pragma once

#include <windows.h>

#include <algorithm>
#include <vector>

namespace bench {

class Stopwatch {
 public:
  Stopwatch() { QueryPerformanceCounter(&start_); }
  double Seconds() const {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start_.QuadPart) / double(frequency.QuadPart);
  }

 private:
  LARGE_INTEGER start_;
};

// Works on its own copy because it sorts; an even count averages the middle two, so {1, 2, 4, 10}
// gives 3.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace bench
