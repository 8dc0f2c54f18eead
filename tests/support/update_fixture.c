/* A small program the update tests publish, install and start. It does what its environment
   asks, then ends: UPDATE_FIXTURE_SWEEP names a file it removes, as the app's start-up sweep
   removes the program an install kept; UPDATE_FIXTURE_MARK names a file it adds a line to. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(void) {
  const char* sweep = getenv("UPDATE_FIXTURE_SWEEP");
  if (sweep) unlink(sweep);
  const char* mark = getenv("UPDATE_FIXTURE_MARK");
  if (mark) {
    FILE* f = fopen(mark, "a");
    if (f) {
      fputs("ran\n", f);
      fclose(f);
    }
  }
  return 0;
}
