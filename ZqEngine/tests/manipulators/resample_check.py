# Compares our resampled 1 kHz tone with sox's after delay alignment: the SNR of the difference and
# the largest spectral line away from the tone.  Usage: resample_check.py RATE OURS.raw SOX.raw
import sys, numpy as np, scipy.signal as ss
rate = float(sys.argv[1]); ours = np.fromfile(sys.argv[2], '<i2').astype(float); sox = np.fromfile(sys.argv[3], '<i2').astype(float)
n = min(len(ours), len(sox)); ours, sox = ours[:n], sox[:n]
mid = slice(n // 4, 3 * n // 4); t = np.arange(n)[mid] / rate
def fit(x):
    m = np.column_stack([np.cos(2 * np.pi * 1000 * t), np.sin(2 * np.pi * 1000 * t), np.ones_like(t)])
    c, *_ = np.linalg.lstsq(m, x[mid], rcond=None); return complex(c[0], -c[1]), x[mid] - m @ c
a_o, r_o = fit(ours); a_s, r_s = fit(sox)
lag = np.argmax(ss.correlate(ours[mid], sox[mid], 'full')) - (len(t) - 1)
delay = (np.angle(a_s / a_o) / (2 * np.pi * 1000) * rate)
err = (abs(a_o) - abs(a_s)) ** 2 / 2 + np.mean(r_o ** 2) + np.mean(r_s ** 2)
snr = 10 * np.log10(abs(a_s) ** 2 / 2 / err)
w = ss.get_window('blackmanharris', len(t)); spectrum = np.abs(np.fft.rfft(ours[mid] * w)); f = np.fft.rfftfreq(len(t), 1 / rate)
alias = 20 * np.log10(spectrum[np.abs(f - 1000) > 50].max() / spectrum.max())
print(f"rate {rate} delay {delay:.3f} lag {lag} snr {snr:.1f} alias {alias:.1f}")
sys.exit(0 if snr >= 60 and alias <= -60 else 1)
