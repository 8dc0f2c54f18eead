import { useEffect, useSyncExternalStore } from 'react';
import { FlaskConical } from 'lucide-react';
import { navigate, usePathname, useSearchParams } from '../session/router';
import { isSimulated, setSimulated, subscribeSimulated } from './simulation';

export function SimulationPill() {
  const on = useSyncExternalStore(subscribeSimulated, isSimulated, isSimulated);
  const pathname = usePathname();
  const params = useSearchParams();
  const flag = params.get('simulate');

  useEffect(() => {
    if (flag !== '1' && flag !== '0') return;
    setSimulated(flag === '1');
    const rest = new URLSearchParams(params);
    rest.delete('simulate');
    const query = rest.toString();
    navigate(pathname + (query ? `?${query}` : ''));
  }, [flag, params, pathname]);

  if (!on) return null;
  return (
    <button
      type="button"
      onClick={() => setSimulated(false)}
      title="Simulation mode: uploads, indexing, answers and reports are faked. Click to turn off."
      className="inline-flex h-8 items-center gap-1.5 rounded-full border border-accent-soft/30 bg-amber-50 px-3 text-xs font-semibold text-accent-soft transition hover:bg-amber-100"
    >
      <FlaskConical className="size-3.5" aria-hidden />
      Simulation
    </button>
  );
}
