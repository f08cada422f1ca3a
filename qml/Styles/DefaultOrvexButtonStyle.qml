// OrvexButtonStyle with its default colours.
OrvexButtonStyle {}
