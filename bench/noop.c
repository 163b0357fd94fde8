// SPDX-License-Identifier: Zlib
/* The setup program of the benchmark's Windows setups: starts and ends, so that the
   whole cycle measures the loader and not the program it runs. */
int main(void) { return 0; }
