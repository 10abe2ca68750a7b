// SPDX-License-Identifier: ISC
// The process floor: what any run of a C++ program costs before it does
// anything. onlook and passcheck are measured against it.
int main()
{
    return 0;
}
